pytest_plugins = ["preboot.fixtures"]
