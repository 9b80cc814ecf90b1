/* Measures the stack a run takes: at every function's entry (compiled with
   -finstrument-functions), the lowest frame address seen; at the end, the
   depth below main's entry, written to depth.txt. */
#include <stdint.h>
#include <stdio.h>

int main(int argc, char **argv);

static uintptr_t lowest = UINTPTR_MAX;
static uintptr_t at_main = 0;

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void *fn, void *site) {
  (void)site;
  const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
  if (fn == (void *)main) at_main = here;
  if (here < lowest) lowest = here;
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void *fn, void *site) {
  (void)fn;
  (void)site;
}

__attribute__((destructor, no_instrument_function)) static void report(void) {
  FILE *out = fopen("depth.txt", "w");
  if (out == NULL) return;
  fprintf(out, "%lu\n", (unsigned long)(at_main - lowest));
  fclose(out);
}
