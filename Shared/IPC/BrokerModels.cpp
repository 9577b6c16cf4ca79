/*
 * Hands the permissions record to the shared text writer in WireText.hpp.
 */
#include "Shared/IPC/BrokerModels.hpp"

#include "Shared/IPC/WireText.hpp"

namespace vantora::ipc {

void appendJsonText(std::string& out, const PermissionsStatusDTO& r) { wire::appendTextReserved(out, r); }

}  // namespace vantora::ipc
