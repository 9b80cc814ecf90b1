/*
 * Lets tasks be created, give way and pass ints to one another through fixed-size queues.
 */
#ifndef KERNEL_H_
#define KERNEL_H_

#define QUEUE_LENGTH 8

typedef void (*task_function)(void *argument);

/* A ring: the next value goes to (first + count) % QUEUE_LENGTH, so 6 and 3 give slot 1. */
struct queue {
  int items[QUEUE_LENGTH];
  unsigned first;
  unsigned count;
};

int task_create(task_function function, const char *name, unsigned stack_words, void *argument);
void task_delete(unsigned index);
void task_yield(void);
void task_delay(unsigned how_long);
void start_scheduler(void);
int queue_send(struct queue *queue, int value);
int queue_receive(struct queue *queue, int *value);
unsigned queue_waiting(const struct queue *queue);

#endif
