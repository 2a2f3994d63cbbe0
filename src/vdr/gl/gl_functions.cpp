/*
 * Fills a GlFunctions table by looking up each listed entry point by name.
 */
#include <vdr/gl/gl_functions.hpp>

namespace vdr::gl {

// Needs a callable lookup, as calling an empty std::function throws. defaultFramebufferObject is
// not in the list and so stays null here; a host that draws into its own framebuffer sets it on
// the returned table.
GlFunctions GlFunctions::resolve(const GlProcLookup& lookup) {
    GlFunctions table;
// One assignment per list entry, with #name turning the identifier into the lookup string: the
// glClear entry becomes table.glClear = ...(lookup("glClear")). The cast restores the real
// signature from the generic GlProc and takes it from the member itself, so it cannot differ from
// the declaration.
#define VDR_GL_RESOLVE(result, name, params, args) table.name = reinterpret_cast<decltype(table.name)>(lookup(#name));
    VDR_GL_FUNCTIONS(VDR_GL_RESOLVE)
#undef VDR_GL_RESOLVE
    return table;
}

}  // namespace vdr::gl
