-- Rows of the parameter view "prm_orders" (PostgreSQL: a backslash in a
-- literal stands for itself).
create table prm_tags (tagid integer primary key, tag varchar(100));
insert into prm_tags (tagid, tag) values
  (1, 'O''Neill'), (2, 'Back\Slash'), (3, 'plain'), (4, 'BACK\SLASH too');
