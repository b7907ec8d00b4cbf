// How VirtualQuery learns about a mapping on Linux, for the tests that compare the two ways.
#pragma once

namespace lwposix {

// Reads the whole list of mappings on every query even where the kernel can be asked by address.
void forceMapsParsing(bool on);

// Whether queries are answered by the kernel's query by address (else from the whole list).
bool regionsFromKernelQuery();

}  // namespace lwposix
