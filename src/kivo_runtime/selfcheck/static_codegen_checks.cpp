// Named self-checks of static template planning.
#include <doctest/doctest.h>
