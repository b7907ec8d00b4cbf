namespace vok {
unsigned char g_jointGuard = 1;
}
