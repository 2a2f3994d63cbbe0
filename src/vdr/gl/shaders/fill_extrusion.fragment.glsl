in highp vec4 v_color;

void main() {
#ifdef OVERDRAW_INSPECTOR
    fragColor = vec4(1.0);
#else
    fragColor = v_color;
#endif
}
