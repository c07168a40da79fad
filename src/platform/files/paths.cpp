int platform_placeholder;
