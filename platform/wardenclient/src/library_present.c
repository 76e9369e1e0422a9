/* Keeps the library non-empty before any of its services is added. */
int wardenclient_present(void);
int wardenclient_present(void)
{
    return 1;
}
