// The memory of this thread's expat parsers.
//
// A parser reset for the next document empties its element-type, prefix
// and attribute tables, freeing one small block per name, and fills them
// again with the next document's names: a handful of mallocs and frees
// per document, the same sizes every time. The suite here keeps the small
// blocks a parser frees on a short per-thread list and hands them out
// again; larger blocks (buffers) come from malloc as before.
//
// Every block must be freed on the thread that took it (a parser is used
// and freed on one thread), and the thread calls XSP_ReleaseExpatMemory
// once its last parser is freed, which returns the kept blocks.
#pragma once

#include <expat.h>

const XML_Memory_Handling_Suite* XSP_ExpatMemory();
void XSP_ReleaseExpatMemory();
