-- Rows of the grid writer tests (MariaDB): short and long names, a
-- record without any value, a name repeated in adjacent rows.
create table grid_items (itemid integer primary key, grp varchar(10), name varchar(200),
  qty numeric(14,2), amount numeric(14,2));
insert into grid_items values
  (1, 'A', 'Bolt', 2, 1234.5),
  (2, 'A', 'Long washer, zinc plated. For outdoor use', 1, 10),
  (3, 'A', '', 0, 0),
  (4, 'B', 'Nut', 3, 0.75),
  (5, 'B', 'Nut', 4, 1);
