/* The vector table of a Cortex-M3: the initial stack pointer, then the
   handlers, none of which any code calls. */
extern unsigned stack_top[];
void Reset_Handler(void);
void SysTick_Handler(void);
void PendSV_Handler(void);
int main(void);

static void Default_Handler(void) {
  for (;;) {
  }
}

void Reset_Handler(void) { main(); }

__attribute__((section(".vectors"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))stack_top, Reset_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, 0, 0, 0, 0, Default_Handler, Default_Handler, 0,
    PendSV_Handler, SysTick_Handler,
};
