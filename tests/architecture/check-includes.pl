#!/usr/bin/env perl
# Fails when a folder includes a header of another folder that the arrows in
# ARCHITECTURE.md do not allow ("graph ← internal, hosting" lets internal/
# and hosting/ include graph/; "a ↔ b" lets each include the other).
# Every spelling counts: an include is resolved as the compiler finds it (a
# quoted one first beside the including file, then, like an angled one, in the
# include folders the build gives every target: the root and vst2/), with
# "." and ".." folded, and judged by the folder of the file it names.
# One process reads everything, so a busy machine slows it no more than any
# other program.
#   check-includes.pl <source root>
use strict;
use warnings;
use utf8;
use Cwd ();
use File::Find ();

die "usage: check-includes.pl <source root>\n" unless @ARGV == 1;
my $root = Cwd::abs_path ($ARGV[0]) // die "no such folder: $ARGV[0]\n";

# The arrow lines: four spaces, a folder, ← or ↔, folders (notes in parentheses dropped).
my (%allowed, %folders);
open my $architecture, '<:encoding(UTF-8)', "$root/ARCHITECTURE.md" or die "cannot read $root/ARCHITECTURE.md: $!\n";
while (my $line = <$architecture>)
{
    chomp $line;
    $line =~ s/\([^)]*\)//g;
    next unless $line =~ /^ {4}([a-z0-9_]+) +(←|↔) +(.*)$/;
    my ($target, $arrow, $sources) = ($1, $2, $3);
    $folders{$target} = 1;
    for my $from (grep { length } split /[,\s]+/, $sources)
    {
        $folders{$from} = 1;
        $allowed{"$from/$target"} = 1;
        $allowed{"$target/$from"} = 1 if $arrow eq '↔';
    }
}
close $architecture;

if (! %allowed)
{
    print STDERR "no include arrows found in $root/ARCHITECTURE.md\n";
    exit 1;
}

# A path with "." and ".." folded, without following links.
sub folded
{
    my @parts;
    for my $part (split m{/+}, shift)
    {
        next if $part eq '' || $part eq '.';
        if ($part eq '..') { pop @parts; } else { push @parts, $part; }
    }
    return '/' . join '/', @parts;
}

# The folder (below the root) of the file that an include names, or nothing.
my %folderOf;
sub resolve
{
    my ($including, $spelling, $quoted) = @_;
    my @bases = ($root, "$root/vst2");
    unshift @bases, $including =~ s{/[^/]*$}{}r if $quoted;

    for my $base (@bases)
    {
        my $candidate = folded ($spelling =~ m{^/} ? $spelling : "$base/$spelling");
        my $folder = $folderOf{$candidate} //= (-f $candidate && index ($candidate, "$root/") == 0)
                                                ? (substr ($candidate, length ($root) + 1) =~ s{/.*$}{}r) : '';
        return $folder if $folder ne '';
    }
    return '';
}

my $status = 0;
for my $from (sort keys %folders)
{
    if (! -d "$root/$from")
    {
        print STDERR "ARCHITECTURE.md names a folder that does not exist: $from/\n";
        $status = 1;
        next;
    }

    my @files;
    File::Find::find ({ no_chdir => 1, wanted => sub { push @files, $_ if -f $_ && ! -l $_ && /\.(h|cpp)$/; } }, "$root/$from");

    for my $file (sort @files)
    {
        open my $source, '<', $file or die "cannot read $file: $!\n";
        while (my $line = <$source>)
        {
            next unless $line =~ /^\s*#\s*include/;
            my $number = $.;
            my $to;
            if ($line =~ /^\s*#\s*include\s*"([^"]+)"/) { $to = resolve ($file, $1, 1); }
            elsif ($line =~ /^\s*#\s*include\s*<([^>]+)>/) { $to = resolve ($file, $1, 0); }
            else { next; }

            next if $to eq '' || $to eq $from || $allowed{"$from/$to"};
            my $why = $folders{$to} ? 'do not allow' : 'do not name';
            my $shown = substr ($file, length ($root) + 1);
            print STDERR "$shown:$number: $from/ includes $to/, which ARCHITECTURE.md's arrows $why\n";
            $status = 1;
        }
        close $source;
    }
}
exit $status;
