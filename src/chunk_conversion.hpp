// The name of the chunk rule's header before the ring and the rule were split: tests that only
// need chunk_size include it still. New code includes chunk_rule.hpp.
#pragma once

#include "chunk_rule.hpp"
