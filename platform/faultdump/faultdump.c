/* The fault-dump library installs its handlers when loaded; the stand-in
 * only has to be there so that the programs link and load it. */
int faultdump_present(void);
int faultdump_present(void)
{
    return 1;
}
