# CPU flags of the XMC4200 core: Cortex-M4 with single-precision FPU, hard-float ABI.
# Fused multiply-add is forbidden: every product and sum must be rounded separately,
# otherwise the frequency command and the table interpolations change for some inputs.
set(TOVANE_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
