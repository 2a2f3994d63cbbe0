#!/usr/bin/perl
# Writes test/fixtures/core/collation_order.txt: code points whose DUCET entry is one
# non-variable element with a primary weight, sorted by Perl's Unicode::Collate on
# its own allkeys.txt. One line per group of equal code points, groups ascending.
# Run from the repository root: tools/make_collation_order_fixture.pl
use strict;
use warnings;
use Unicode::Collate;

my $collator = Unicode::Collate->new(normalization => undef, variable => 'non-ignorable', level => 3);
# The same table the collator loads: the first allkeys.txt on the module path.
my ($allkeys) = grep { -f } map { "$_/Unicode/Collate/allkeys.txt" } @INC;
die 'allkeys.txt not found' unless $allkeys;

my @codes;
my $n = 0;
open(my $in, '<', $allkeys) or die "$allkeys: $!";
while (my $line = <$in>) {
    next unless $line =~ /^([0-9A-F]{4,6})\s*;\s*\[\.([0-9A-F]{4})\.[0-9A-F]{4}\.[0-9A-F]{4}\]\s*#/;
    my ($cp, $primary) = (hex($1), hex($2));
    next if $cp < 0x30 || $primary == 0 || ($cp >= 0xD800 && $cp <= 0xDFFF);
    # Every code point of the alphabetic scripts up to Armenian, a sample of the rest.
    next unless $cp < 0x530 || ($n++ % 5) == 0;
    push @codes, $cp;
}
close($in);

my @sorted = sort { $collator->cmp(chr($a), chr($b)) || $a <=> $b } @codes;
open(my $out, '>', 'test/fixtures/core/collation_order.txt') or die $!;
my @group;
for my $cp (@sorted) {
    if (@group && $collator->cmp(chr($group[0]), chr($cp)) != 0) {
        print $out join(' ', map { sprintf('%04X', $_) } @group), "\n";
        @group = ();
    }
    push @group, $cp;
}
print $out join(' ', map { sprintf('%04X', $_) } @group), "\n" if @group;
close($out);
