// What recur-import says of an input it cannot take: a companion's
// InputError, under the name its readers use.
#ifndef RECUR_IMPORT_IMPORT_ERROR_H_
#define RECUR_IMPORT_IMPORT_ERROR_H_

#include "input_error.h"

namespace recur {

using ImportError = InputError;

}  // namespace recur

#endif  // RECUR_IMPORT_IMPORT_ERROR_H_
