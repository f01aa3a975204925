/*
 * Answers false unconditionally, with no check made in this edition.
 */
#include "wine.h"

namespace kestrova::test {

bool underWine() { return false; }

}  // namespace kestrova::test
