# The matching program: answers on B that each look right by themselves and
# are another function than the one a whole-build view pairs with A's.
#
# emit_field calls escape_text in A; B adds escape_text_len, of the same
# size, and emit_field calls it at the same site (emit_other still calls
# escape_text there).
# stack_nat holds its body in A; in B it gained a fast path and a cache of
# its own and calls stack_inner_nat for the old body, too much code for a
# thin wrapper. Its three callers call it in both builds.
# probe_fire and probe_ice are the same code but for a constant, the
# order of two instructions and the import each calls. B swaps the two between the names, while
# use_probe_fire and use_probe_ice, each with a text of its own, still call
# the names.
# checksum_block is the same in both builds, at another address in B.
# gauge_heat is the same code in both builds; B adds gauge_copy, the same
# code again, so a window of gauge_heat matches twice on B; heat_user, with
# a text of its own, calls gauge_heat in both.
# tally_score changes one shift of its code in B; tally_user, with a text
# of its own, calls it in both.
# ledger_sum saves a register in B, its frame another size, so no
# instruction of its entry is as in A; ledger_user, with a text of its own,
# calls it in both.
# grow_sum gains a mixing loop in B, more than twice its code in A;
# grow_user, with a text of its own, calls it in both.
# moved_sum's body moves in B into moved_sum_body, grown as grow_sum's, and
# moved_sum, now after matching_entry, becomes a jump to it; moved_user,
# with a text of its own, calls the body itself in B, while the two
# pointers of moved_table hold the name.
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

.macro framed name
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
        sub     rsp, 40
        .seh_stackalloc 40
        .seh_endprologue
.endm

.macro unframe
        add     rsp, 40
        ret
        .seh_endproc
.endm

        framed  matching_entry
        lea     rcx, [rip + field_text]
        call    emit_field
        lea     rcx, [rip + other_text]
        call    emit_other
        mov     ecx, 5
        call    nat_user_1
        mov     ecx, 6
        call    nat_user_2
        mov     ecx, 7
        call    nat_user_3
        call    use_probe_fire
        call    use_probe_ice
        lea     rcx, [rip + block]
        mov     edx, 16
        call    checksum_block
        unframe

#ifdef VERSION_B
        leaf    moved_sum
        jmp     moved_sum_body
        .seh_endproc
#endif

        leaf    escape_text
        xor     eax, eax
1:      movzx   edx, byte ptr [rcx]
        test    dl, dl
        je      2f
        imul    eax, eax, 33
        xor     edx, 0x22
        add     eax, edx
        inc     rcx
        jmp     1b
2:      ret
        .seh_endproc

#ifdef VERSION_B
        leaf    escape_text_len
        mov     eax, 5
        test    edx, edx
        jle     2f
1:      movzx   r8d, byte ptr [rcx]
        test    r8b, r8b
        je      2f
        imul    eax, eax, 31
        xor     r8d, 0x5c
        add     eax, r8d
        inc     rcx
        dec     edx
        jne     1b
2:      ret
        .seh_endproc
#endif

        framed  emit_field
        lea     rdx, [rip + field_text]
        movzx   r8d, byte ptr [rdx]
        movzx   r9d, byte ptr [rdx + 1]
        add     r8d, r9d
        lea     rdx, [rip + field_count]
        mov     [rdx], r8d
        movzx   r9d, byte ptr [rcx]
        xor     r9d, r8d
        mov     [rdx + 4], r9d
#ifdef VERSION_B
        mov     edx, 16
        call    escape_text_len
#else
        call    escape_text
#endif
        imul    eax, eax, 7
        lea     rcx, [rip + field_count]
        add     eax, [rcx]
        unframe

        framed  emit_other
        call    escape_text
        lea     rcx, [rip + other_text]
        movzx   ecx, byte ptr [rcx]
        sub     eax, ecx
        unframe

.macro nat_code
        mov     eax, ecx
        xor     edx, edx
        mov     r8d, 1
1:      test    eax, eax
        je      2f
        mov     r9d, eax
        and     r9d, 7
        imul    r8d, r9d
        or      r8d, 1
        add     edx, r8d
        shr     eax, 3
        jmp     1b
2:      lea     eax, [rdx + rdx * 4]
        xor     eax, 0x3c3c
        ret
.endm

#ifdef VERSION_B
        .globl  stack_nat
        .def    stack_nat; .scl 2; .type 32; .endef
        .seh_proc stack_nat
stack_nat:
        push    rbx
        .seh_pushreg rbx
        sub     rsp, 32
        .seh_stackalloc 32
        .seh_endprologue
        mov     ebx, ecx
        cmp     ecx, 8
        jae     1f
        lea     rax, [rip + nat_small]
        mov     eax, [rax + rcx * 4]
        test    eax, eax
        jne     3f
1:      mov     eax, ebx
        and     eax, 63
        lea     rdx, [rip + nat_keys]
        cmp     [rdx + rax * 4], ebx
        jne     2f
        lea     rdx, [rip + nat_values]
        mov     eax, [rdx + rax * 4]
        jmp     3f
2:      mov     ecx, ebx
        call    stack_inner_nat
        mov     ecx, ebx
        and     ecx, 63
        lea     rdx, [rip + nat_keys]
        mov     [rdx + rcx * 4], ebx
        lea     rdx, [rip + nat_values]
        mov     [rdx + rcx * 4], eax
3:      add     rsp, 32
        pop     rbx
        ret
        .seh_endproc

        leaf    stack_inner_nat
        nat_code
        .seh_endproc
#else
        leaf    stack_nat
        nat_code
        .seh_endproc
#endif

.macro nat_user n
        framed  nat_user_\n
        call    stack_nat
        lea     rcx, [rip + nat_text_\n]
        movzx   ecx, byte ptr [rcx]
        add     eax, ecx
        unframe
.endm
        nat_user 1
        nat_user 2
        nat_user 3

# B gives each name the other's code and import.
.macro probe name, import, k
        framed  probe_\name
        call    qword ptr [rip + __imp_\import]
        .if \k == 11
        lea     eax, [rax + rax * 2]
        add     eax, \k
        .else
        add     eax, \k
        lea     eax, [rax + rax * 2]
        .endif
        unframe
.endm
#ifdef VERSION_B
        probe   fire, GetCurrentThreadId, 13
        probe   ice, GetTickCount, 11
#else
        probe   fire, GetTickCount, 11
        probe   ice, GetCurrentThreadId, 13
#endif

.macro user name
        framed  use_probe_\name
        lea     rcx, [rip + \name\()_text]
        call    note
        call    probe_\name
        inc     eax
        unframe
.endm
        user    fire
        user    ice

        leaf    note
        movzx   eax, byte ptr [rcx]
        ret
        .seh_endproc

        leaf    checksum_block
        xor     eax, eax
        test    edx, edx
        je      2f
1:      rol     eax, 5
        movzx   r8d, byte ptr [rcx]
        xor     eax, r8d
        add     eax, 0x9e37
        inc     rcx
        dec     edx
        jne     1b
2:      ret
        .seh_endproc

.macro gauge name, k
        leaf    \name
        mov     eax, ecx
        imul    eax, eax, \k
        add     eax, 0x1234
        shr     eax, 5
        xor     eax, edx
        ret
        .seh_endproc
.endm
        gauge   gauge_heat, 17
#ifdef VERSION_B
        gauge   gauge_copy, 17
#endif

        framed  heat_user
        lea     rcx, [rip + heat_text]
        call    note
        mov     ecx, 3
        mov     edx, 8
        call    gauge_heat
        unframe

        leaf    tally_score
        mov     eax, ecx
        imul    eax, eax, 13
        add     eax, edx
        xor     eax, 0x55
#ifdef VERSION_B
        shl     eax, 3
#else
        shl     eax, 2
#endif
        sub     eax, r8d
        ret
        .seh_endproc

        framed  tally_user
        lea     rcx, [rip + tally_text]
        call    note
        mov     ecx, 9
        mov     edx, 4
        xor     r8d, r8d
        call    tally_score
        unframe

        .globl  ledger_sum
        .def    ledger_sum; .scl 2; .type 32; .endef
        .seh_proc ledger_sum
ledger_sum:
#ifdef VERSION_B
        push    rbx
        .seh_pushreg rbx
        sub     rsp, 48
        .seh_stackalloc 48
#else
        sub     rsp, 40
        .seh_stackalloc 40
#endif
        .seh_endprologue
        mov     eax, ecx
        imul    eax, edx
        add     eax, 0x1234
        rol     eax, 5
        xor     eax, r8d
#ifdef VERSION_B
        add     rsp, 48
        pop     rbx
#else
        add     rsp, 40
#endif
        ret
        .seh_endproc

        framed  ledger_user
        lea     rcx, [rip + ledger_text]
        call    note
        mov     ecx, 7
        mov     edx, 3
        mov     r8d, 1
        call    ledger_sum
        unframe

        leaf    grow_sum
        mov     eax, ecx
        imul    eax, edx
        add     eax, 0x4321
        ror     eax, 3
        xor     eax, r8d
#ifdef VERSION_B
        test    r8d, r8d
        je      1f
        mov     r9d, r8d
2:      imul    eax, eax, 0x2545f491
        add     eax, 0x1b873593
        rol     eax, 13
        xor     eax, r9d
        lea     eax, [rax + rax*4 + 0x52dce729]
        shr     r9d, 1
        jne     2b
        mov     r10d, eax
        shr     r10d, 16
        xor     eax, r10d
        imul    eax, eax, 0x85ebca6b
        mov     r10d, eax
        shr     r10d, 13
        xor     eax, r10d
        imul    eax, eax, 0xc2b2ae35
        mov     r10d, eax
        shr     r10d, 16
        xor     eax, r10d
        imul    eax, eax, 0x27d4eb2f
        mov     r10d, eax
        shr     r10d, 15
        xor     eax, r10d
        imul    eax, eax, 0x165667b1
        mov     r10d, eax
        shr     r10d, 11
        xor     eax, r10d
1:
#endif
        ret
        .seh_endproc

        framed  grow_user
        lea     rcx, [rip + grow_text]
        call    note
        mov     ecx, 11
        mov     edx, 5
        mov     r8d, 2
        call    grow_sum
        unframe

        framed  moved_user
        lea     rcx, [rip + moved_text]
        call    note
        mov     ecx, 13
        mov     edx, 6
        mov     r8d, 3
#ifdef VERSION_B
        call    moved_sum_body
#else
        call    moved_sum
#endif
        unframe

#ifdef VERSION_B
        leaf    moved_sum_body
#else
        leaf    moved_sum
#endif
        lea     eax, [rcx + rdx*2]
        imul    eax, r8d
        neg     eax
        bswap   eax
        not     eax
#ifdef VERSION_B
        test    r8d, r8d
        je      1f
        mov     r9d, r8d
2:      imul    eax, eax, 0x3c6ef372
        add     eax, 0x61c88647
        rol     eax, 11
        xor     eax, r9d
        lea     eax, [rax + rax*8 + 0x1f83d9ab]
        shr     r9d, 1
        jne     2b
        mov     r10d, eax
        shr     r10d, 15
        xor     eax, r10d
        imul    eax, eax, 0x2c1b3c6d
        mov     r10d, eax
        shr     r10d, 12
        xor     eax, r10d
        imul    eax, eax, 0x297a2d39
        mov     r10d, eax
        shr     r10d, 15
        xor     eax, r10d
        imul    eax, eax, 0x5bd1e995
        mov     r10d, eax
        shr     r10d, 13
        xor     eax, r10d
        imul    eax, eax, 0x1b873593
        mov     r10d, eax
        shr     r10d, 16
        xor     eax, r10d
1:
#endif
        ret
        .seh_endproc

        .section .rdata,"dr"
        .p2align 4
field_text:
        .asciz  "field: escaped"
        .p2align 4
other_text:
        .asciz  "other: escaped"
        .p2align 4
nat_text_1:
        .asciz  "nat one"
        .p2align 4
nat_text_2:
        .asciz  "nat two"
        .p2align 4
nat_text_3:
        .asciz  "nat three"
        .p2align 4
fire_text:
        .asciz  "fire probe"
        .p2align 4
ice_text:
        .asciz  "ice probe"
        .p2align 4
tally_text:
        .asciz  "tally score"
        .p2align 4
ledger_text:
        .asciz  "ledger sum"
        .p2align 4
grow_text:
        .asciz  "grow sum"
        .p2align 4
moved_text:
        .asciz  "moved sum"
        .p2align 4
heat_text:
        .asciz  "heat gauge"

        .data
        .p2align 4
moved_table:
        .quad   moved_sum, moved_sum
block:
        .fill   16, 1, 0x5a
field_count:
        .long   3, 0
#ifdef VERSION_B
nat_small:
        .fill   8, 4, 0
nat_keys:
        .fill   64, 4, 0
nat_values:
        .fill   64, 4, 0
#endif
