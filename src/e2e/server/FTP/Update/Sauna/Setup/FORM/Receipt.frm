receipt form of the sample product
