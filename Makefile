# The two commands of the README. Both install what is missing, then build.
.PHONY: example test build

build:
	./scripts/setup.sh

example: build
	./scripts/run_example.sh

test: build
	cd build && ctest --output-on-failure -j$$(nproc)
