// Named self-checks of the f143 blocked-data format.
#include <doctest/doctest.h>
