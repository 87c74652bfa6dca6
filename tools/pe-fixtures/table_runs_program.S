# The hand-laid part of the table-runs program (table_runs_program.c).
#
# ref_table_init: a table of references filled on the stack as MSVC lays
# out a long initialiser, `lea REG,[rip+ref_N]; mov [FRAME+8*N],REG`: the
# first two links through rdx off the frame pointer, the rest through rcx
# off the stack pointer, so only the later links repeat exactly. B inserts
# a reference before the first (compile with -DVERSION_B), and its first
# two links are again the frame pointer's: B's second link is A's first.
#
# ref_N: the referenced functions, one constant each.
        .intel_syntax noprefix
        .text

.macro leaf name
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
        .seh_endprologue
.endm

.macro ref n
        leaf ref_\n
        mov     eax, \n
        ret
        .seh_endproc
.endm

        ref 0
        ref 1
        ref 2
        ref 3
        ref 4
        ref 5
        ref 6
        ref 7
        ref 8

.macro by_frame n, slot
        lea     rdx, [rip + ref_\n]
        mov     [rbp + 8 * \slot], rdx
.endm

.macro by_stack n, slot
        lea     rcx, [rip + ref_\n]
        mov     [rsp + 8 * \slot], rcx
.endm

        .globl  ref_table_init
        .def    ref_table_init; .scl 2; .type 32; .endef
        .seh_proc ref_table_init
ref_table_init:
        push    rbp
        .seh_pushreg rbp
        sub     rsp, 0x60
        .seh_stackalloc 0x60
        mov     rbp, rsp
        .seh_setframe rbp, 0
        .seh_endprologue
#ifdef VERSION_B
        by_frame 8, 0
        by_frame 0, 1
        by_stack 1, 2
#else
        by_frame 0, 0
        by_frame 1, 1
#endif
        by_stack 2, 3
        by_stack 3, 4
        by_stack 4, 5
        by_stack 5, 6
        by_stack 6, 7
        by_stack 7, 8
        mov     rax, [rsp + 8 * 3]
        sub     rax, [rbp]
        add     rsp, 0x60
        pop     rbp
        ret
        .seh_endproc
