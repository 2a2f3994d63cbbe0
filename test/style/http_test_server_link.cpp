// The storage tests' HTTP server, built into this suite for the network tests.
#include "../storage/http_test_server.cpp"
