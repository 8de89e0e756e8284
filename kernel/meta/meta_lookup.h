// Meta lookup by name and fingerprint in a module's tables. The lookups
// take no lock: a module's tables do not change while it is loaded.
#pragma once
#include <cstdint>

#include "abi/directory.h"
#include "abi/type.h"
#include "kernel/kernel.h"

namespace vt::kernel {

extern "C" {
const abi::ObjDesc* __stdcall Kernel_ThisObject(const Module* mod, const char* name, int32_t nameLen);
const abi::ObjDesc* __stdcall Kernel_ThisDesc(const Module* mod, int32_t fprint);
const abi::ObjDesc* __stdcall Kernel_ThisField(const abi::RecordType* rec, const char* name, int32_t nameLen);
uint32_t __stdcall Kernel_ThisCommand(const Module* mod, const char* name, int32_t nameLen);
uint32_t __stdcall Kernel_ThisType(const Module* mod, const char* name, int32_t nameLen);
uint32_t __stdcall Kernel_TypeOf(const void* rec, uint32_t tag);
int16_t __stdcall Kernel_LevelOf(const abi::Type* t);
void __stdcall Kernel_NewObj(int32_t* o, const abi::RecordType* t);
void __stdcall Kernel_GetObjName(const Module* mod, const abi::ObjDesc* obj, char* name);
void __stdcall Kernel_GetTypeName(const abi::Type* t, char* name);
}

}  // namespace vt::kernel
