#include "core/PropertyRepresentation.h"

namespace kelm
{
// Explicit instances of the choice lists over plain types, so their code is compiled once.
template class MultipleChoiceRepresentation<int>;
template class MultipleChoiceRepresentation<bool>;
} // namespace kelm
