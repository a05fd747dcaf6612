// Named self-checks of execution and memory profiles.
#include <doctest/doctest.h>
