# A switch laid out as MSVC lays it out: the jump table inside the function
# (its .pdata entry covers both), after its code, its entries image-relative
# (base from `lea r8, [rip + __ImageBase]`, bound from `cmp ecx, 3; ja`),
# and one case after the table that only a table entry reaches. The first
# entry names code at RVA 0x1037, whose low byte (0x37) is no instruction in
# 64-bit code, so a linear decode of `dispatch` fails inside the table.
# The assembler here has no image-relative operator: the table's RVA is its
# address less the fixed image base (0x10000000, set in build.sh, which
# links it without a relocation section: nothing here is ever loaded).
        .intel_syntax noprefix
        .text

        .globl  fixture_entry
        .def    fixture_entry; .scl 2; .type 32; .endef
        .seh_proc fixture_entry
fixture_entry:
        sub     rsp, 40
        .seh_stackalloc 40
        .seh_endprologue
        mov     ecx, 2
        call    dispatch
        add     rsp, 40
        ret
        .seh_endproc

        .def    dispatch; .scl 3; .type 32; .endef
        .seh_proc dispatch
dispatch:
        sub     rsp, 40
        .seh_stackalloc 40
        .seh_endprologue
        cmp     ecx, 3
        ja      .Ldefault
        movsxd  rax, ecx
        lea     r8, [rip + __ImageBase]
        .att_syntax
        movl    (dispatch_table - 0x10000000)(%r8,%rax,4), %ecx
        .intel_syntax noprefix
        add     rcx, r8
        jmp     rcx
        .org    0x37, 0xcc
.Lcase0:
        call    first_handler
        jmp     .Ldone
.Lcase1:
        call    second_handler
        jmp     .Ldone
.Ldefault:
        xor     eax, eax
        jmp     .Ldone
        .p2align 2, 0xcc
dispatch_table:
        .rva    .Lcase0, .Lcase1, .Lcase2, .Lcase3
.Lcase2:
        call    third_handler
        jmp     .Ldone
.Lcase3:
        call    first_handler
.Ldone:
        add     rsp, 40
        ret
        .seh_endproc

        .def    first_handler; .scl 3; .type 32; .endef
        .seh_proc first_handler
first_handler:
        .seh_endprologue
        mov     eax, 1
        ret
        .seh_endproc

        .def    second_handler; .scl 3; .type 32; .endef
        .seh_proc second_handler
second_handler:
        .seh_endprologue
        mov     eax, 2
        ret
        .seh_endproc

        .def    third_handler; .scl 3; .type 32; .endef
        .seh_proc third_handler
third_handler:
        .seh_endprologue
        mov     eax, 3
        ret
        .seh_endproc
