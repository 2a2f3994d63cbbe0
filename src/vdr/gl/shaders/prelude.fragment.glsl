#ifdef GL_ES
precision mediump float;
#else
#include "desktop_precision_qualifiers.glsl"
#endif

out highp vec4 fragColor;
