// How the code of a linked module presents its body and terminator to the
// generated tables: the body must begin the module's code block, so it goes
// into the section that the partial link of each module puts first.
#pragma once

#define VT_MODULE_BODY(M) extern "C" __attribute__((section(".text$0"))) void __stdcall M##_Body()
#define VT_MODULE_TERMINATOR(M) extern "C" void __stdcall M##_Term()
