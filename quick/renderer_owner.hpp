#pragma once

#include <functional>

namespace QVeldra {

class Map;

// A map shared between items has one renderer, whose GL objects live in the context of the node that
// made it. Another node (another window's context) must neither draw with it nor free it.

// True when the node may make and use the map's renderer: it already does, or no node does.
bool claimRenderer(const Map& map, const void* node);

// For the node that owns the renderer: runs freeRenderer and gives its claim up. True when another
// node asked for it meanwhile and waits for a frame.
bool releaseRenderer(const Map& map, const void* node, const std::function<void()>& freeRenderer);

}  // namespace QVeldra
