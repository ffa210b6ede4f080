/*
 * Throws the arithmetic's three errors; as these functions are not constexpr, a constant
 * expression reaching one fails to compile.
 */
#include "arithmetic/ExtendedFloat.h"

#include "errors/Errors.h"

namespace arithmetic {

void RaiseInvalidOperation()
{
    throw errors::FloatError(kInvalidOperation);
}
void RaiseDivisionByZero()
{
    throw errors::FloatError(kDivisionByZero);
}
void RaiseOverflow()
{
    throw errors::FloatError(kOverflow);
}

}  // namespace arithmetic
