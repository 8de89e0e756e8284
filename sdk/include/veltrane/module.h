/* The means to write a module in C, compiled with i686-w64-mingw32-gcc -c
   and linked into a code file by modlink (docs/sdk.md).

   A module M has a declaration list M.decl that says what it exports; the
   build generates M.h from it (prototypes of M's own exports, its constants,
   record layouts and descriptors) and, for every module it imports, that
   module's header (veltrane/Kernel.h and so on). Names:
     procedure P of module M    M_P, stdcall: the symbol _M_P@n tells the
                                linker module, object and stack size
     variable v of module M     M_v, zero-initialised
     type T of module M         its descriptor M_T_desc
     method m of record type T  M_T_m, receiver first; the finalizer M_T_FINALIZE */
#ifndef VELTRANE_MODULE_H
#define VELTRANE_MODULE_H

#include <stddef.h>
#include <stdint.h>
#include "elem_codes.h"
#include "method_slot.h"

#define VT_CALL __attribute__((stdcall))

/* The body runs when the module is loaded and must begin the code block;
   it goes into the section the linker places first. */
#define VT_MODULE_BODY(M) __attribute__((section(".text$0"))) void VT_CALL M##_Body(void)
/* The terminator (declare "terminator" in M.decl) runs when the module is unloaded. */
#define VT_MODULE_TERMINATOR(M) void VT_CALL M##_Term(void)

/* A procedure of a Windows DLL, such as
     void *VT_CALL GetStdHandle(uint32_t which) VT_DLL(KERNEL32, GetStdHandle);
   becomes an import of "$KERNEL32" bound by name when the module is loaded. */
#define VT_DLL(dll, name) __asm__("_$" #dll "$" #name)

/* Allocation by the kernel (veltrane/Kernel.h): Kernel_NewRec takes a
   record descriptor (plus VT_HOLDS_IPTRS when the record holds interface
   pointers), Kernel_NewArr the element type (a VT_ELEM_ code or a record
   descriptor), the total number of elements and the number of dimensions.
   Both return the object's address; an array's element lengths follow its
   header and are written by the caller. */
#define VT_HOLDS_IPTRS 1
#define VT_ELEM_CODE(NAME, Name, code) VT_ELEM_##NAME = (code),
enum { VT_ELEM_CODES(VT_ELEM_CODE) };
#undef VT_ELEM_CODE

/* A record's type descriptor is its tag, the word before the record; its
   method slots lie below it (veltrane/method_slot.h). */
#define VT_TAG(rec) (((void *const *)(rec))[-1])
#define VT_SLOT(tag, k) VtMethodSlot((tag), (k))
/* Calls method slot k of rec through its type: VT_METHOD(rec, k, int32_t (VT_CALL *)(void *, int32_t))(rec, 5). */
#define VT_METHOD(rec, k, type) ((type)VT_SLOT(VT_TAG(rec), k))

/* Traps: a halt or a failed assertion with number n (0..255), and the
   run-time checks of compiled code (0..15). The kernel turns the instruction
   into a trap report. */
#define VT_HALT(n) __asm__ volatile(".byte 0x8D, 0xF0, %c0" : : "i"(n))
#define VT_ASSERT(cond, n) do { if (!(cond)) VT_HALT(n); } while (0)
#define VT_CHECK_TRAP(x) __asm__ volatile(".byte 0x8D, 0xE0 + %c0" : : "i"(x))

/* A method called through a COM interface, with the interface frame that
   turns a trap inside it into the result 0x8000FFFF for its caller:

     VT_INTERFACE_METHOD(int32_t, M_Counter_Add, 8, (void *self, int32_t x)) {
         ...the method's body...
     }

   defines M_Counter_Add, the procedure that goes into the interface's
   function table (its symbol _M_Counter_Add@8), and a static function
   M_Counter_Add_Inner with the same parameters and the braces that follow as
   its body. bytes is the number of parameter bytes, the receiver included:
   the n of the symbol _name@n, written as a plain number. With a wrong
   number the call of _name_Inner@bytes finds no such function and the link
   fails.
   The procedure pushes the caller's ebp, ebx, edi and esi, then bytes, the
   handler Kernel_InterfaceTrapHandler and the link to the previous frame,
   and makes that the thread's first exception frame (fs:[0]); it passes the
   parameters on to the inner function, unlinks the frame, restores the
   registers and returns, removing the parameters. The result of the inner
   function (EAX, or EDX:EAX) is returned unchanged. The module imports
   Kernel. */
#define VT_INTERFACE_METHOD(result, name, bytes, params)                                                \
    static result VT_CALL name##_Inner params __attribute__((used));                                     \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wunused-parameter\"")             \
    __attribute__((naked)) result VT_CALL name params {                                                 \
        __asm__ volatile("pushl %ebp\n\tpushl %ebx\n\tpushl %edi\n\tpushl %esi\n\t"                     \
                         "pushl $" #bytes "\n\tpushl $_Kernel_InterfaceTrapHandler@16\n\t"              \
                         "pushl %fs:0\n\tmovl %esp, %fs:0\n\t"                                          \
                         "leal 32(%esp), %esi\n\tsubl $" #bytes ", %esp\n\tmovl %esp, %edi\n\t"         \
                         "movl $(" #bytes ")/4, %ecx\n\trep movsl\n\t"                                 \
                         "call _" #name "_Inner@" #bytes "\n\t"                                          \
                         "popl %fs:0\n\taddl $8, %esp\n\t"                                               \
                         "popl %esi\n\tpopl %edi\n\tpopl %ebx\n\tpopl %ebp\n\t"                        \
                         "ret $" #bytes);                                                             \
    }                                                                                                 \
    _Pragma("GCC diagnostic pop")                                                                     \
    static result VT_CALL name##_Inner params

#endif
