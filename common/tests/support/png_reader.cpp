// The PNG reader (stb_image) that tests use to load drawn frames back, compiled once here for every
// test program instead of privately in each test source that reads a PNG.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
