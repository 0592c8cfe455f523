// Enumerations of the runtime's property collector.
#pragma once

namespace Pyrm {
namespace Core {
namespace PropertyCollector {
namespace Change {

// What happened to a property.
enum class Op : int { add = 0, remove = 1, assign = 2, indirectRemove = 3 };

}  // namespace Change
}  // namespace PropertyCollector
}  // namespace Core
}  // namespace Pyrm
