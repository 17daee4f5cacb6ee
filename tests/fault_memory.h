// The allocator a fault-injection test links in place of stats/memory.cpp: it can refuse a chosen
// allocation and it counts what is still held, so a test sees both the failure path and the leak.
#pragma once

#include <cstddef>

namespace vardelune::fault {

// Makes the n-th allocation from now (1 for the next one) return nullptr; 0 fails none. Only that
// one fails: the allocations after it succeed again.
void FailAllocation(std::size_t n);
// Allocations asked for since the last Reset, the refused one included.
std::size_t Allocations();
// Blocks handed out and not yet freed.
std::size_t LiveBlocks();
// Frees of a pointer this allocator never handed out, or handed out and freed already.
std::size_t BadFrees();
// Forgets the counts and any pending failure; the live blocks stay as they are.
void Reset();

}  // namespace vardelune::fault
