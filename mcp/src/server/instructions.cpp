#include "server/instructions.h"

namespace bm::mcp {

std::string_view instructions_text(SessionKind) { return "Project tools of Brindlemor, the cross-platform server."; }

}  // namespace bm::mcp
