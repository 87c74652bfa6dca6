# The hand-laid part of the look-alike program (lookalike_program.c).
#
# ext_N: the getters fill_table calls, `lea rax,[rip+X]; mov [rcx],rax;
# mov rax,rcx; ret`, one datum each.
#
# member_N: a family that differs only in its index, `cmp rdx,N; jae;
# mov rax,[rip+table]; add rax,N*32`: for index 4 the assembler's +128 has
# no imm8 form, so it is written `sub rax,-0x80`; index 5 takes an imm32.
# B inserts a member before index 4 (compile with -DVERSION_B), so B's
# member_4 computes A's member_3's index and B's member_5 A's member_4's.
#
# write_string and write_bytes: the same computation, two independent
# loads in the other order and another scratch register. B swaps them.
#
# framed: a frame set up as MSVC writes it, `40 55` (rex push rbp) first,
# so its window read from the second byte decodes the same instructions.
#
# log_NAME: loggers that differ in their level and the message each
# passes, `lea rdx,[rip+text]; mov r8d,LEVEL; mov r9,rcx; jmp log_line`,
# the first three in an order of the level's own, so no two are twins and a
# window over one is unique in its build. B inserts steam's logger after
# fire's (compile with -DVERSION_B): the levels from ice's on move one up,
# and their orders with them, so B's steam is A's ice but for its message.
# Each message is referenced by its own logger only.
#
# warn_N: the same kind of family (and a `xor ecx,ecx` more), all passing
# one shared message.
        .intel_syntax noprefix
        .text

.macro leaf name
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
        .seh_endprologue
.endm

.macro ext n
        leaf ext_\n
        lea     rax, [rip + ext_data + \n * 8]
        mov     [rcx], rax
        mov     rax, rcx
        ret
        .seh_endproc
.endm

        ext 0
        ext 1
        ext 2
        ext 3
        ext 4
        ext 5
        ext 6
        ext 7
        ext 8
        ext 9
        ext 10
        ext 11

.macro member name, index
        leaf \name
        cmp     rdx, \index
        jae     1f
        mov     rax, [rip + member_table]
        .if \index * 32 == 128
        sub     rax, -0x80
        .else
        add     rax, \index * 32
        .endif
        ret
1:      xor     eax, eax
        ret
        .seh_endproc
.endm

#ifdef VERSION_B
        member member_1, 1
        member member_2, 2
        member member_3, 3
        member member_4, 3
        member member_5, 4
#else
        member member_1, 1
        member member_2, 2
        member member_3, 3
        member member_4, 4
        member member_5, 5
#endif

.macro loads_first scratch
        mov     rax, [rcx + 8]
        mov     \scratch, [rcx + 16]
        mov     [rdx], rax
        mov     [rdx + 8], \scratch
.endm
.macro loads_second scratch
        mov     \scratch, [rcx + 16]
        mov     rax, [rcx + 8]
        mov     [rdx], rax
        mov     [rdx + 8], \scratch
.endm

.macro writer name, order, scratch, bias
        leaf \name
        \order \scratch
        mov     rax, [rcx + 24]
        imul    rax, rax, 3
        add     rax, \bias
        mov     [rdx + 16], rax
        mov     r10, [rcx]
        xor     r10, rax
        mov     [rdx + 24], r10
        lea     rax, [r10 + 1]
        ret
        .seh_endproc
.endm

#ifdef VERSION_B
        writer write_string, loads_second, r9, 7
        writer write_bytes, loads_first, r8, 5
#else
        writer write_string, loads_first, r8, 5
        writer write_bytes, loads_second, r9, 7
#endif

        .globl  framed
        .def    framed; .scl 2; .type 32; .endef
        .seh_proc framed
framed:
        .byte   0x40, 0x55
        .seh_pushreg rbp
        mov     rbp, rsp
        .seh_setframe rbp, 0
        .seh_endprologue
        mov     eax, [rcx + 0x30]
        imul    eax, edx
        xor     eax, 0x3c3c
        shr     eax, 3
        pop     rbp
        ret
        .seh_endproc

        leaf log_line
        lea     rax, [rcx + r8]
        xor     rax, r9
        ret
        .seh_endproc

.macro text reg, name
        lea     \reg, [rip + \name]
.endm
.macro level n
        mov     r8d, \n
.endm
.macro value
        mov     r9, rcx
.endm
.macro tail
        .byte   0xe9
        .long   log_line - (. + 4)
.endm

# The order of a logger's first three instructions, by its level.
.macro logger name, n
        leaf log_\name
        .if \n == 1
        text rdx, \name\()_text
        level \n
        value
        .elseif \n == 2
        level \n
        text rdx, \name\()_text
        value
        .elseif \n == 3
        level \n
        value
        text rdx, \name\()_text
        .else
        value
        level \n
        text rdx, \name\()_text
        .endif
        tail
        .seh_endproc
.endm

        logger fire, 1
#ifdef VERSION_B
        logger steam, 2
        logger ice, 3
        logger earth, 4
#else
        logger ice, 2
        logger earth, 3
#endif

.macro warner n
        leaf warn_\n
        .if \n == 1
        value
        xor     ecx, ecx
        text rdx, warning_text
        level \n
        .elseif \n == 2
        text rdx, warning_text
        value
        xor     ecx, ecx
        level \n
        .else
        level \n
        value
        text rdx, warning_text
        xor     ecx, ecx
        .endif
        tail
        .seh_endproc
.endm

        warner 1
        warner 2
        warner 3

# call_NAME: the loggers' shape tail-jumping through an import of their
# own (`xor edx,edx` for the message); use_NAME: the same, tail-jumping to
# an exported function of their own, sink_NAME. B inserts steam's after
# fire's, as for the loggers, so B's steam is A's ice but for the import
# or the export it reaches.
.macro ordered n
        .if \n == 1
        xor     edx, edx
        level \n
        value
        .elseif \n == 2
        level \n
        xor     edx, edx
        value
        .elseif \n == 3
        level \n
        value
        xor     edx, edx
        .else
        value
        level \n
        xor     edx, edx
        .endif
.endm
.macro caller name, n, import
        leaf call_\name
        ordered \n
        jmp     qword ptr [rip + __imp_\import]
        .seh_endproc
.endm
.macro user name, n
        leaf use_\name
        ordered \n
        .byte   0xe9
        .long   sink_\name - (. + 4)
        .seh_endproc
.endm
.macro sink name, n
        leaf sink_\name
        lea     rax, [rcx + \n]
        ret
        .seh_endproc
        .section .drectve
        .ascii  " -export:sink_\name"
        .text
.endm

        caller fire, 1, GetTickCount
#ifdef VERSION_B
        caller steam, 2, GetLastError
        caller ice, 3, GetCurrentThreadId
        caller earth, 4, GetCurrentProcessId
#else
        caller ice, 2, GetCurrentThreadId
        caller earth, 3, GetCurrentProcessId
#endif
        user fire, 1
#ifdef VERSION_B
        user steam, 2
        user ice, 3
        user earth, 4
#else
        user ice, 2
        user earth, 3
#endif
        sink fire, 1
        sink ice, 2
        sink earth, 3
#ifdef VERSION_B
        sink steam, 4
#endif

        .section .rdata,"dr"
        .p2align 4
fire_text:
        .asciz  "fire spreads"
        .p2align 4
ice_text:
        .asciz  "ice forms"
        .p2align 4
earth_text:
        .asciz  "earth shakes"
#ifdef VERSION_B
        .p2align 4
steam_text:
        .asciz  "steam rises"
#endif
        .p2align 4
warning_text:
        .asciz  "warning: the element is unstable"

        .data
        .p2align 3
ext_data:
        .fill 12, 8, 0
member_table:
        .quad 0
