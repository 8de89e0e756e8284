/* The entry of the boot image: the head of the linked module list in EBX,
   then on to the Kernel body, which never returns here. */
	.text
	.globl _BootEntry
_BootEntry:
	movl $_ImageHead, %ebx
	jmp _Kernel_Body@0
