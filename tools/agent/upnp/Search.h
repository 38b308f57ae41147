// The search criteria ContentDirectory understands: "*", and expressions of
// dc:title, upnp:class, @id, @parentID and @refID with =, !=, contains,
// doesNotContain, derivedfrom and exists, joined by and/or with
// parentheses.  That is what Windows Media Player and the common players
// send; anything else is refused (708).
#ifndef TOOLS_AGENT_UPNP_SEARCH_H
#define TOOLS_AGENT_UPNP_SEARCH_H

#include <memory>
#include <string>
#include <vector>

#include "tools/agent/upnp/Content.h"

namespace agent {
namespace upnp {

extern const char kSearchCapabilities[];
const std::size_t kMaxSearchCriteriaBytes = 4096;

class CSearch {
public:
    // False for criteria this grammar does not hold.
    bool Parse(const std::string& criteria);
    bool Matches(const CObject& object) const;

    struct CNode {
        enum Kind { kAll, kAnd, kOr, kRelation } kind = kAll;
        std::unique_ptr<CNode> left, right;
        std::string property, op, value;
    };

private:
    std::unique_ptr<CNode> m_root;
};

}  // namespace upnp
}  // namespace agent

#endif  // TOOLS_AGENT_UPNP_SEARCH_H
