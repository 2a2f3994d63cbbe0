#pragma once

namespace QVeldra {

class StyleParameter;

// Ends a parameter's QML construction: every property from the offset up with a
// notify signal reports through updateNotify(), then the parameter is ready.
void completeParameter(StyleParameter& parameter, int propertyOffset);

}  // namespace QVeldra
