// Desktop GLSL has no precision qualifiers: they mean nothing there.
#if !defined(lowp)
#define lowp
#endif
#if !defined(mediump)
#define mediump
#endif
#if !defined(highp)
#define highp
#endif
