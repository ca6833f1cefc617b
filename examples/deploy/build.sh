#!/bin/sh
# The local build step (zembo.yml's "before"): renders the site into dist/.
set -eu
version=$(cat VERSION)
rm -rf dist
mkdir -p dist
sed "s/@VERSION@/$version/g" site/index.html.in >dist/index.html
cp site/style.css VERSION dist/
echo "built hello-app $version into dist/"
