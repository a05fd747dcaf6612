// Named self-checks of exchange/compute run compaction.
#include <doctest/doctest.h>
