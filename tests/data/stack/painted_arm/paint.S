/* unsigned paint_and_call(void (*fn)(void)): fills PAINT bytes below the
   stack pointer with a pattern, calls fn, and gives how far below the
   stack pointer at the call fn wrote. unsigned paint_and_pend(void): the
   same around a PendSV exception taken at once, its hardware frame
   included. Cortex-M3, Thumb-2. */
#define PAINT 65536
#define PATTERN 0x5aa5c33c

        .syntax unified
        .thumb
        .text

        .global paint_and_call
        .type paint_and_call, %function
        .thumb_func
paint_and_call:
        push {r4, r5, r6, lr}
        mov r4, r0
        bl paint
        blx r4
        b measure
        .size paint_and_call, . - paint_and_call

        .global paint_and_pend
        .type paint_and_pend, %function
        .thumb_func
paint_and_pend:
        push {r4, r5, r6, lr}
        bl paint
        ldr r1, =0xE000ED04       /* ICSR: set PENDSVSET */
        ldr r2, =0x10000000
        str r2, [r1]
        dsb
        isb
        b measure
        .size paint_and_pend, . - paint_and_pend

/* r5: the stack pointer of the caller (below its four pushed words). */
        .type paint, %function
        .thumb_func
paint:
        mov r5, sp
        ldr r6, =PATTERN
        ldr r1, =PAINT
        sub r0, r5, r1
1:      cmp r0, r5
        bhs 2f
        str r6, [r0], #4
        b 1b
2:      bx lr
        .size paint, . - paint

        .type measure, %function
        .thumb_func
measure:
        ldr r1, =PAINT
        sub r0, r5, r1
3:      cmp r0, r5
        bhs 4f
        ldr r2, [r0]
        cmp r2, r6
        bne 4f
        adds r0, #4
        b 3b
4:      sub r0, r5, r0
        pop {r4, r5, r6, pc}
        .size measure, . - measure
