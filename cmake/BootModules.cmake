# The modules linked into the boot image, in link order.
set(VT_BOOT_MODULES National Kernel Files HostFiles StdLoader)
