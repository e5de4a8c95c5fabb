// The modes that run a filter's model in process, beside its answering:
// --stress, --draw, --coverage and --generate-tests. A program includes this
// after its model; harness/filter.h only declares them.
#pragma once

#include "common/tools/coverage.h"
#include "common/tools/drawn.h"
#include "common/tools/stress.h"
#include "common/tools/testset.h"
