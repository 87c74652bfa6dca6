# The wrapper program: functions whose body B moves into a callee, as a
# compiler upgrade does, and code B keeps byte for byte past a twin
# search's bound.
#
# find_index: A's body; B's find_index is a tail jump (a leaf with no
# exception-table entry, as MSVC lays one) to find_index_body, A's body.
# scan_total: likewise, but B's calls scan_total_body in a frame.
# kept_body and kept: a body and its tail-jumping wrapper in both builds.
# get_speed and get_bonus: getters; B keeps get_speed as it is and changes
# get_bonus's shift after its load. B also holds more int3 filler in its code than a
# twin search decodes candidates, so the getters' short windows cannot be
# searched for twins there.
        .intel_syntax noprefix
        .text

.macro leaf name
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
        .seh_endprologue
.endm

.macro plain name
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
\name:
.endm

# A jump to another function as a compiler leaves it for the linker:
# always rel32, however near the target lands.
.macro jmp32 to
        .byte   0xe9
        .long   \to - . - 4
.endm

.macro find_index_code
        xor     eax, eax
1:      cmp     rax, rdx
        jae     2f
        cmp     byte ptr [rcx + rax], r8b
        je      3f
        inc     rax
        jmp     1b
2:      mov     rax, -1
3:      ret
.endm

.macro scan_total_code
        xor     eax, eax
        test    rdx, rdx
        je      2f
1:      mov     r9d, [rcx]
        lea     r9d, [r9 + r9 * 2]
        add     eax, r9d
        add     rcx, 4
        dec     rdx
        jne     1b
2:      xor     eax, 0x5a5a
        ret
.endm

        .globl  wrapper_entry
        .def    wrapper_entry; .scl 2; .type 32; .endef
        .seh_proc wrapper_entry
wrapper_entry:
        sub     rsp, 40
        .seh_stackalloc 40
        .seh_endprologue
        call    find_index
        call    scan_total
        call    kept
        call    get_speed
        call    get_bonus
        add     rsp, 40
        ret
        .seh_endproc

#ifdef VERSION_B
        plain   find_index
        jmp32   find_index_body

        leaf    find_index_body
        find_index_code
        .seh_endproc

        .globl  scan_total
        .def    scan_total; .scl 2; .type 32; .endef
        .seh_proc scan_total
scan_total:
        sub     rsp, 40
        .seh_stackalloc 40
        .seh_endprologue
        call    scan_total_body
        add     rsp, 40
        ret
        .seh_endproc

        leaf    scan_total_body
        scan_total_code
        .seh_endproc
#else
        leaf    find_index
        find_index_code
        .seh_endproc

        leaf    scan_total
        scan_total_code
        .seh_endproc
#endif

        leaf    kept_body
        mov     rax, rcx
        shl     rax, 5
        sub     rax, rcx
        imul    rax, rdx
        shr     rax, 7
        ret
        .seh_endproc

        plain   kept
        jmp32   kept_body

        leaf    get_speed
        mov     eax, [rcx + 0x34]
        ret
        .seh_endproc

        leaf    get_bonus
        movzx   eax, word ptr [rcx + 0x38]
#ifdef VERSION_B
        shr     eax, 3
#else
        shr     eax, 1
#endif
        ret
        .seh_endproc

#ifdef VERSION_B
        .fill   0x21000, 1, 0xcc
#endif
