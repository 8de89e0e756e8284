// The C runtime starts first in a test image (GoogleTest needs its static
// constructors); then the image starts as the boot image does.
extern "C" void BootEntry();

int main() {
    BootEntry();
    return 1;
}
