#include "tools/common/HiddenPages.h"

#include <cstdlib>

namespace tools {

bool ParseHiddenPage(const std::string& page, std::size_t* total,
                     std::vector<std::string>* entries) {
    const std::size_t bar = page.find('|');
    const std::string count = page.substr(0, bar);
    if (count.empty() || count.size() > 9 ||
        count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *total = static_cast<std::size_t>(std::strtoul(count.c_str(), nullptr, 10));
    for (std::size_t at = bar; at != std::string::npos;) {
        const std::size_t next = page.find('|', at + 1);
        entries->push_back(page.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    return true;
}

}  // namespace tools
