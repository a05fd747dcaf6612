// Named self-checks of tile memory placement.
#include <doctest/doctest.h>
