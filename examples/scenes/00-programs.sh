#!/bin/sh
# Lists the programs and stand-in libraries that this build produced.
echo "programs in $DEMO_BIN:"
for p in warden foreman opforge opdriver flowgate ryco_service kmsgd imgcheck; do
    if [ -x "$DEMO_BIN/$p" ]; then echo "  $p"; else echo "  $p (not built yet)"; fi
done
echo "platform stand-ins in $DEMO_LIB:"
for l in "$DEMO_LIB"/*.so*; do [ -e "$l" ] && echo "  $(basename "$l")"; done
exit 0
