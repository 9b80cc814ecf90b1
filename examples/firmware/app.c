/* Three tasks: one reads a sensor and filters it, one controls, one logs;
   none of them is called: task_create is given their addresses. */
#include "kernel.h"

/* Static storage starts both queues with a count of 0, so they are empty without a set-up call. */
static struct queue readings;
static struct queue commands;
volatile int sensor_register;
volatile int actuator_register;

static int filter(const int *samples, unsigned count) {
  int window[16];
  long sum = 0;
  for (unsigned i = 0; i < count && i < 16; ++i) window[i] = samples[i] / 2;
  for (unsigned i = 0; i < count && i < 16; ++i) sum += window[i];
  /* An empty input gives 0 instead of a division by zero. */
  return (int)(sum / (long)(count == 0 ? 1 : count));
}

static void sensor_task(void *argument) {
  (void)argument;
  int samples[32];
  for (;;) {
    for (unsigned i = 0; i < 32; ++i) samples[i] = sensor_register;
    queue_send(&readings, filter(samples, 32));
    task_delay(10);
  }
}

/* integral and last belong to the caller and carry over between calls. Starting from zero, an
   error of 10 gives 30 + 1 + 20 = 51; the same error again gives 30 + 2 + 0 = 32. */
static int pid_step(int error, int *integral, int *last) {
  volatile int terms[24];
  *integral += error;
  terms[0] = 3 * error;
  terms[1] = *integral / 8;
  terms[2] = 2 * (error - *last);
  *last = error;
  return terms[0] + terms[1] + terms[2];
}

static void control_task(void *argument) {
  (void)argument;
  int integral = 0, last = 0, reading = 0;
  for (;;) {
    /* Yields until a reading comes, so the sensor task sets the pace of this loop. */
    queue_receive(&readings, &reading);
    actuator_register = pid_step(100 - reading, &integral, &last);
    queue_send(&commands, actuator_register);
  }
}

static void format_number(char *out, int value) {
  char digits[12];
  unsigned n = 0;
  unsigned magnitude = value < 0 ? (unsigned)-value : (unsigned)value;
  /* Digits come out lowest first and are copied in reverse below; the body runs once even for 0,
     which gives "0". */
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && n < sizeof digits);
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = 0;
}

static void log_task(void *argument) {
  volatile char *uart = argument;
  char line[64];
  int command = 0;
  for (;;) {
    queue_receive(&commands, &command);
    format_number(line, command);
    for (char *c = line; *c != 0; ++c) *uart = *c;
  }
}

int main(void) {
  task_create(sensor_task, "sensor", 64, 0);
  task_create(control_task, "control", 128, 0);
  task_create(log_task, "log", 192, (void *)0x40004000);
  /* Loops for ever, so every task has to be created before this call. */
  start_scheduler();
  return 0;
}
