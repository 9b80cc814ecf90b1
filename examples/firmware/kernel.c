/* A kernel in the manner of FreeRTOS, small enough to read: a task is
   known by its address (task_create), and runs on a stack of its own when
   PendSV_Handler switches to it; no code calls it. A part of the API is
   never called (task_delete, queue_waiting). The switch itself is left
   out: this is a program to bound, not to run. */
#include "kernel.h"

#define MAX_TASKS 4

struct task {
  task_function function;
  void *argument;
  unsigned *stack_top;
  unsigned stack_words;
};

static struct task tasks[MAX_TASKS];
static unsigned task_count;
static unsigned current;
volatile unsigned ticks;

int task_create(task_function function, const char *name, unsigned stack_words, void *argument) {
  (void)name;
  if (task_count == MAX_TASKS) return -1;
  tasks[task_count].function = function;
  tasks[task_count].argument = argument;
  tasks[task_count].stack_words = stack_words;
  ++task_count;
  return 0;
}

void task_delete(unsigned index) {
  if (index < task_count) tasks[index].function = 0;
}

unsigned queue_waiting(const struct queue *queue) { return queue->count; }

int queue_send(struct queue *queue, int value) {
  if (queue->count == QUEUE_LENGTH) return -1;
  queue->items[(queue->first + queue->count++) % QUEUE_LENGTH] = value;
  return 0;
}

int queue_receive(struct queue *queue, int *value) {
  while (queue->count == 0) task_yield();
  *value = queue->items[queue->first];
  queue->first = (queue->first + 1) % QUEUE_LENGTH;
  --queue->count;
  return 0;
}

void task_yield(void) { *(volatile unsigned *)0xE000ED04 = 1u << 28; /* PendSV */ }

void task_delay(unsigned how_long) {
  const unsigned until = ticks + how_long;
  while (ticks < until) task_yield();
}

/* Called from PendSV_Handler's assembly: no call graph shows the call. */
void switch_context(void) {
  current = (current + 1) % (task_count == 0 ? 1 : task_count);
}

void SysTick_Handler(void) {
  ++ticks;
  task_yield();
}

/* Saves r3 and the link register, picks the next task, returns to it. */
__attribute__((naked)) void PendSV_Handler(void) {
  __asm__ volatile(
      "stmdb sp!, {r3, r14}\n\t"
      "bl switch_context\n\t"
      "ldmia sp!, {r3, r14}\n\t"
      "bx r14\n\t");
}

/* The first switch starts the first task; the main stack goes on only
   in the handlers. */
void start_scheduler(void) {
  for (;;) task_yield();
}
