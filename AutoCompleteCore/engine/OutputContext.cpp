#include "AutoCompleteCore/engine/OutputContext.h"

#include "AutoCompleteCore/models/AutoCompleteContext.h"

namespace qb::core {

OutputContext OutputContext::from(const AutoCompleteContext& context)
{
    return {context.textBefore(), context.linePrefix(), context.windowContext, context.contextTerms};
}

} // namespace qb::core
