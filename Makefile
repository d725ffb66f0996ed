# make run   builds Tarnwick and starts it (without a display, as root: shows it at work)
# make test  builds every configuration and runs every test
# make test-release RELEASE=trixie  runs make test on another Debian release
# (bookworm, trixie, forky, testing, ...), in a fresh root of its own
# make deb RELEASE=trixie  builds the Debian packages in a fresh root of the
# release, with lintian and autopkgtest; make package for this machine's release
JOBS ?= $(shell nproc)
CONFIGURE = cmake -S . -G Ninja -Wno-dev

.PHONY: all deps build run test test-release deb package bench format clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@$(CONFIGURE) -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build/release -j $(JOBS)

# The program alone: the tests are make test's.
run: deps
	@$(CONFIGURE) -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build/release -j $(JOBS) --target tarnwick
	@bash scripts/run.sh build/release/tarnwick

test: deps
	@bash scripts/test.sh

RELEASE ?= trixie
test-release: deps
	@bash scripts/test-release.sh "$(RELEASE)"

# The Debian packages, built, checked and tested in fresh roots of RELEASE
# (make package: of this machine's release), in build/deb/RELEASE/.
deb: deps
	@bash scripts/build-deb.sh "$(RELEASE)"

package: deps
	@bash scripts/build-deb.sh "$$(. /etc/os-release && echo "$$VERSION_CODENAME")"

bench: deps
	@bash bench/run

format:
	@bash scripts/format.sh

clean:
	rm -rf build
