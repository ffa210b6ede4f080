/*
 * Throws the arithmetic's three errors out of line, so FloatEnv.h needs no exception type.
 */
#include "arithmetic/FloatEnv.h"

#include "errors/Errors.h"

namespace fe {

void RaiseInvalidOperation() { throw platform::FloatError(kInvalidOperation); }
void RaiseDivisionByZero() { throw platform::FloatError(kDivisionByZero); }
void RaiseOverflow() { throw platform::FloatError(kOverflow); }

}  // namespace fe
