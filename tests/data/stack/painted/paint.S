/* unsigned long paint_and_call(void (*fn)(void)): fills PAINT bytes below
   the stack pointer with a pattern, calls fn, and gives how far below the
   stack pointer at the call fn wrote (its return address, its red zone,
   library code and assembly all count), or PAINT for a stack that went
   past the paint. x86-64, System V. */
#define PAINT (2 * 1024 * 1024)
#define PATTERN 0x5aa5c33c0ff0e11e

        .text
        .globl paint_and_call
        .type paint_and_call, @function
paint_and_call:
        push %rbx
        push %r12
        push %r13
        mov %rdi, %r12
        mov %rsp, %rbx            /* the stack pointer at the call */
        lea -PAINT(%rsp), %rdi
        mov $(PAINT / 8), %rcx
        movabs $PATTERN, %rax
        mov %rax, %r13
        cld
        rep stosq
        call *%r12
        lea -PAINT(%rbx), %rdi
1:      cmp %rbx, %rdi
        jae 2f
        cmp %r13, (%rdi)
        jne 2f
        add $8, %rdi
        jmp 1b
2:      mov %rbx, %rax
        sub %rdi, %rax
        pop %r13
        pop %r12
        pop %rbx
        ret
        .size paint_and_call, . - paint_and_call
        .section .note.GNU-stack, "", @progbits
